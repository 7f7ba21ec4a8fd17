#!/usr/bin/env python3
"""A crowded room for tunedeck-serve, on loopback only, bounded in time.

  crowd.py flood PORT KEY SECONDS
      300 idle and 100 slow-header connections from 127.0.0.1, each opened
      again when the server closes it, while a guest on 127.0.0.2 asks
      /api/machines every 20 ms on a new connection. Prints the guest's
      latencies and how many of its requests were refused or failed.
  crowd.py streams PORT KEY SECONDS COUNT
      COUNT event streams (20 an address, from 127.0.1.1 on), a favourite
      changed every 200 ms from 127.0.0.4; prints "open" once every stream
      has its greeting, then after SECONDS the lines each stream read.
  crowd.py quiet PORT KEY SECONDS COUNT
      The same streams with nothing changing.
Every figure is printed as name=value on one line.
"""
import asyncio
import json
import sys
import time

HOST = "127.0.0.1"


async def connect(port, source):
    return await asyncio.open_connection(HOST, port, local_addr=(source, 0))


async def answer(reader):
    """The status of one answer to a request sent with Connection: close."""
    head = await reader.readuntil(b"\r\n\r\n")
    return int(head[9:12])


async def idle(port, stop):
    while not stop.is_set():
        try:
            reader, writer = await connect(port, "127.0.0.1")
            await reader.read()  # until the server closes it
            writer.close()
        except OSError:
            pass
        await asyncio.sleep(1)  # then opened again


async def slow_head(port, stop):
    while not stop.is_set():
        try:
            reader, writer = await connect(port, "127.0.0.1")
            writer.write(b"GET / HTTP/1.1\r\nHost: x\r\n")
            while not stop.is_set() and not reader.at_eof():
                writer.write(b"X")
                await writer.drain()
                try:
                    await asyncio.wait_for(reader.read(4096), 0.5)
                except asyncio.TimeoutError:
                    pass
            writer.close()
        except OSError:
            pass
        await asyncio.sleep(0.1)  # then again, a head never finished


async def guest(port, key, stop, latencies, failures):
    request = (f"GET /api/machines HTTP/1.1\r\nHost: x\r\nX-Tunedeck-Key: {key}\r\n"
               "Connection: close\r\n\r\n").encode()
    while not stop.is_set():
        start = time.monotonic()
        try:
            reader, writer = await connect(port, "127.0.0.2")
            writer.write(request)
            status = await asyncio.wait_for(answer(reader), 10)
            writer.close()
            if status != 200:
                failures.append(status)
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            failures.append(0)
        latencies.append((time.monotonic() - start) * 1000)
        await asyncio.sleep(0.02)


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    return sorted_values[min(len(sorted_values) - 1, int(p * len(sorted_values)))]


async def flood(port, key, seconds):
    stop = asyncio.Event()
    latencies, failures = [], []
    tasks = [asyncio.create_task(idle(port, stop)) for _ in range(300)]
    tasks += [asyncio.create_task(slow_head(port, stop)) for _ in range(100)]
    await asyncio.sleep(1)  # the crowd is in before the guest comes
    tasks.append(asyncio.create_task(guest(port, key, stop, latencies, failures)))
    await asyncio.sleep(seconds)
    stop.set()
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    latencies.sort()
    print(f"guest_requests={len(latencies)} guest_failed={len(failures)} "
          f"guest_p50_ms={percentile(latencies, 0.5):.2f} "
          f"guest_p99_ms={percentile(latencies, 0.99):.2f} "
          f"guest_max_ms={latencies[-1] if latencies else 0:.2f}", flush=True)


async def stream(port, key, source, opened, stop, counts, index):
    reader, writer = await connect(port, source)
    writer.write(f"GET /api/events HTTP/1.1\r\nHost: x\r\nX-Tunedeck-Key: {key}\r\n\r\n".encode())
    await reader.readuntil(b"\r\n\r\n")
    lines = 0
    greeted = False
    while not stop.is_set():
        try:
            chunk = await asyncio.wait_for(reader.readline(), 0.5)
        except asyncio.TimeoutError:
            continue
        if not chunk:
            break
        if chunk.startswith(b"{"):
            lines += 1
            if not greeted and json.loads(chunk).get("hello"):
                greeted = True
                opened.append(index)
    counts[index] = lines
    writer.close()


async def changer(port, key, stop):
    body = b'{"singer":"crowd","machine":"DAM","number":"1"}'
    while not stop.is_set():
        try:
            reader, writer = await connect(port, "127.0.0.4")
            writer.write((f"DELETE /api/favourites HTTP/1.1\r\nHost: x\r\nX-Tunedeck-Key: {key}\r\n"
                          f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
                          "Connection: close\r\n\r\n").encode() + body)
            await asyncio.wait_for(answer(reader), 10)
            writer.close()
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            pass
        await asyncio.sleep(0.2)


async def streams(port, key, seconds, count, change):
    stop = asyncio.Event()
    opened, counts = [], [0] * count
    tasks = [asyncio.create_task(
        stream(port, key, f"127.0.1.{1 + i // 20}", opened, stop, counts, i)) for i in range(count)]
    for _ in range(200):
        if len(opened) == count:
            break
        await asyncio.sleep(0.05)
    print("open" if len(opened) == count else f"only {len(opened)} of {count} opened", flush=True)
    if change:
        tasks.append(asyncio.create_task(changer(port, key, stop)))
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    print(f"streams={count} streams_opened={len(opened)} "
          f"lines_least={min(counts)} lines_most={max(counts)}", flush=True)


def main():
    what, port, key, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    if what == "flood":
        asyncio.run(flood(port, key, seconds))
    elif what in ("streams", "quiet"):
        asyncio.run(streams(port, key, seconds, int(sys.argv[5]), what == "streams"))
    else:
        sys.exit(f"crowd.py: no mode {what}")


if __name__ == "__main__":
    main()
