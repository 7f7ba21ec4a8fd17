// The remote's page in headless Chromium at a phone's size, as guests and
// the room's owner use it, against a real tunedeck-serve.
//   node page_test.mjs URL FOLDER PID SERVE ARG...
// FOLDER: where the server and its sender run; PID: the server's process,
// which the test stops and starts again (SERVE ARG... on the same port).
import { chromium } from 'playwright-core';
import { chmodSync, existsSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const [url, folder, firstPid, serve, ...serveArgs] = process.argv.slice(2);
const origin = new URL(url).origin;
const key = new URL(url).searchParams.get('key');
const ownerKey = readFileSync(folder + '/owner-key', 'utf8').trim();
const wait = { timeout: 10000 };
const enc = encodeURIComponent;
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// ---- the API, as a program calls it ----
async function api(path, { method = 'GET', body, phone = 'page-test-node', withKey = key } = {}) {
  const headers = { 'X-Tunedeck-Key': withKey, 'X-Tunedeck-Phone': phone };
  if (body) headers['Content-Type'] = 'application/json';
  const res = await fetch(origin + '/api/' + path, { method, headers, body: body && JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}
async function apiOk(path, options) {
  const { status, body } = await api(path, options);
  assert.ok(status >= 200 && status < 300, `${path}: ${status} ${JSON.stringify(body)}`);
  return body;
}
async function until(what, test, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) assert.fail('waited in vain: ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
const settled = () => until('the queue to empty', async () =>
  (await apiOk('history?limit=200')).every((e) => e.state !== 'queued' && e.state !== 'sending'));

// ---- the sender in the folder: held, let go, made to fail ----
const sender = {
  hold: () => writeFileSync(folder + '/hold', ''),
  release: () => rmSync(folder + '/hold', { force: true }),
  exitWith: (status) => writeFileSync(folder + '/exit-status', status ? String(status) : ''),
  runnable: (yes) => chmodSync(folder + '/irsender', yes ? 0o755 : 0o644),
  log: () => (existsSync(folder + '/irsender.log') ? readFileSync(folder + '/irsender.log', 'utf8') : ''),
  clearLog: () => writeFileSync(folder + '/irsender.log', ''),
};

// ---- the server, stopped and started again on its port ----
let serverPid = Number(firstPid);
async function restartServer(whileAway) {
  process.kill(serverPid, 'SIGTERM');
  await until('the server to stop', () => { try { process.kill(serverPid, 0); return false; } catch (e) { return true; } });
  await whileAway();
  const listen = ['--listen', '127.0.0.1:' + new URL(url).port];
  for (let attempt = 0; ; attempt++) {
    rmSync(folder + '/serve.out', { force: true });
    const child = spawn(serve, [...listen, ...serveArgs], { cwd: folder,
      stdio: ['ignore', openSync(folder + '/serve.out', 'w'), openSync(folder + '/serve.err', 'w')] });
    serverPid = child.pid;
    writeFileSync(folder + '/serve.pid', String(child.pid));
    const exited = new Promise((resolve) => child.on('exit', () => resolve('exited')));
    const up = await Promise.race([exited, until('the server to start', () =>
      existsSync(folder + '/serve.out') && readFileSync(folder + '/serve.out', 'utf8').includes('\n'))]);
    if (up !== 'exited') return;
    // The port may still be held for a moment after the old server.
    if (attempt === 20) assert.fail('the server did not start again: ' + readFileSync(folder + '/serve.err', 'utf8'));
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// ---- phones ----
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  // Chromium's sandbox refuses to run as root.
  args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
});
const pageErrors = [];
const phones = []; // the contexts a step opened, closed after it
async function newPhone(address = url, { singer } = {}) {
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, hasTouch: true, isMobile: true });
  phones.push(context);
  if (singer) await context.addInitScript((name) => localStorage.setItem('tunedeck-singer', name), singer);
  // axe-core comes from the page's own origin, so that the page's CSP stands.
  await context.route('**/axe-under-test.js', (route) => route.fulfill({ body: axeSource, contentType: 'text/javascript' }));
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const stream = page.waitForResponse((r) => r.url().endsWith('/api/events'), wait).catch(() => null);
  await page.goto(address);
  page.streaming = stream;
  return page;
}
const rows = (page, list) => page.locator(`#${list} > li:not(.empty)`);
async function searchFor(page, text) {
  const found = await apiOk('search?q=' + enc(text));
  await page.locator('#tab-search').tap();
  await page.locator('#q').fill(text);
  await page.waitForFunction(([n, title]) => document.querySelectorAll('#results > li').length === n &&
    (n === 0 || document.querySelector('#results > li .title').textContent === title),
  [found.songs.length, found.songs[0] && found.songs[0].title], wait);
  return found;
}
// Taps a system's button on a row and confirms: the send's request.
async function sendFrom(page, row, machine) {
  await row.locator('.system', { hasText: machine + ' ' }).tap();
  await page.locator('#confirm').waitFor({ state: 'visible', ...wait });
  const request = page.waitForRequest((r) => r.url().endsWith('/api/send'));
  await page.locator('#confirm-yes').tap();
  return request;
}
async function statusSays(page, words) {
  await page.locator('#status', { hasText: words }).waitFor({ state: 'visible', ...wait });
}

// Controls a finger cannot hit: anything to press under 44 px either way.
function smallControls(page) {
  return page.evaluate(() => [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
    .filter((e) => e.getClientRects().length > 0 && !e.closest('[hidden]') && !(e.closest('dialog') && !e.closest('dialog').open))
    .map((e) => [e, e.getBoundingClientRect()])
    .filter(([, r]) => r.width < 44 || r.height < 44)
    .map(([e, r]) => `${e.tagName} #${e.id} "${e.textContent.trim() || e.name}" ${Math.round(r.width)}x${Math.round(r.height)}`));
}
async function axeViolations(page) {
  await page.addScriptTag({ url: origin + '/axe-under-test.js' });
  return page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
}

const machines = await apiOk('machines');
const [firstSystem, secondSystem] = machines;
const letterOf = (name) => machines.find((m) => m.name === name).letter;

const steps = [];
const step = (name, run) => steps.push({ name, run });

step('an empty history and favourites without a singer say what to do', async () => {
  const page = await newPhone();
  await page.locator('#tab-history').tap();
  await page.locator('#history li.empty', { hasText: 'まだ送信した曲はありません' }).waitFor(wait);
  await page.locator('#tab-favourites').tap();
  await page.locator('#favourites li.empty', { hasText: '歌う人を決める' }).waitFor(wait);
  assert.equal(await page.locator('#change-singer').innerText(), '歌う人を決める');
});

step('a wrong key sees nothing, and is told so in Japanese', async () => {
  const page = await newPhone(url.replace(/key=[0-9a-f]+/, 'key=' + '0'.repeat(32)));
  await page.locator('#denied', { hasText: 'アクセスキーが違います' }).waitFor(wait);
  assert.equal(await page.locator('#main').isHidden(), true);
});

step('あ alone lists songs at once, with the count; scrolling to the end loads the next ones', async () => {
  const page = await newPhone();
  const first = await searchFor(page, 'あ');
  assert.ok(first.songs.length === 50 && first.total > 50, 'the fixture has more than 50 songs for あ');
  assert.deepEqual(await page.locator('#results > li .title').allInnerTexts(), first.songs.map((s) => s.title));
  assert.equal(await page.locator('#count').innerText(), first.total.toLocaleString('ja-JP') + '件');
  const next = await apiOk(`search?q=${enc('あ')}&offset=50`);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForFunction((n) => document.querySelectorAll('#results > li').length === n, 50 + next.songs.length, wait);
  assert.deepEqual(await page.locator('#results > li .title').allInnerTexts(), [...first.songs, ...next.songs].map((s) => s.title));
});

step("a song's system buttons, the room's first first, each send its own number through the dialog", async () => {
  const page = await newPhone();
  const song = (await searchFor(page, 'こいのぼり')).songs[0];
  const row = rows(page, 'results').first();
  assert.deepEqual(await row.locator('.system').allInnerTexts(),
    machines.filter((m) => song.numbers[m.name]).map((m) => `${m.name} ${song.numbers[m.name]}`));
  assert.ok(song.numbers[firstSystem.name] && song.numbers[secondSystem.name], 'こいのぼり is on both systems');
  // Keyboard: the dialog is named by the song, holds the focus, and Escape sends nothing.
  await row.locator('.system').first().focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: song.title });
  await dialog.waitFor(wait);
  assert.ok((await dialog.innerText()).includes(`${firstSystem.name} の ${song.numbers[firstSystem.name]}`));
  assert.equal(await page.evaluate(() => document.activeElement.closest('dialog') && document.activeElement.closest('dialog').id), 'confirm');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden', ...wait });
  await row.locator('.system').first().focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor(wait);
  sender.clearLog();
  await page.keyboard.press('Enter');
  // The sender's own line first: the status bar may still show an earlier send's.
  await until('the sender to be run', () => sender.log() !== '');
  await statusSays(page, '送信しました');
  assert.equal(sender.log(), `${firstSystem.letter} ${song.numbers[firstSystem.name]}\n`);
  // A tap on the other system sends that system's number.
  sender.clearLog();
  await sendFrom(page, row, secondSystem.name);
  await until('the sender to be run', () => sender.log() !== '');
  await settled();
  assert.equal(sender.log(), `${secondSystem.letter} ${song.numbers[secondSystem.name]}\n`);
});

step("a star asks for the singer once and keeps the song; another phone cannot change that singer's list", async () => {
  const page = await newPhone();
  const song = (await searchFor(page, 'こいのぼり')).songs[0];
  await rows(page, 'results').first().locator('.star').tap();
  await page.locator('#ask-singer').waitFor({ state: 'visible', ...wait });
  await page.getByLabel('お気に入りを保存する名前').fill('花子');
  await page.locator('#singer-yes').tap();
  await rows(page, 'results').first().locator('.star', { hasText: '★' }).waitFor(wait);
  const kept = await apiOk('favourites?singer=' + enc('花子'));
  assert.deepEqual(kept.map((f) => [f.machine, f.number]), [[firstSystem.name, song.numbers[firstSystem.name]]]);
  await page.locator('#tab-favourites').tap();
  await rows(page, 'favourites').filter({ hasText: song.title }).waitFor(wait);

  const other = await newPhone();
  await searchFor(other, 'はつこい');
  await rows(other, 'results').first().locator('.star').tap();
  await other.getByLabel('お気に入りを保存する名前').fill('花子');
  await other.locator('#singer-yes').tap();
  await statusSays(other, 'この歌う人のお気に入りは別の端末で作られたため、ここからは変えられません');
});

step('a send on one phone shows on another within 200 ms, and an idle page asks nothing', async () => {
  const sending = await newPhone();
  const watching = await newPhone();
  assert.equal((await watching.streaming)?.status(), 200, 'the page opened its event stream');
  await watching.locator('#tab-history').tap();
  const asked = [];
  watching.on('request', (r) => asked.push(r.url()));
  await watching.waitForTimeout(2500);
  assert.deepEqual(asked, [], 'an idle page made requests');
  await watching.evaluate(() => {
    window.seenAt = new Map();
    new MutationObserver(() => {
      for (const li of document.querySelectorAll('#history > li[data-id]'))
        if (!window.seenAt.has(li.dataset.id)) window.seenAt.set(li.dataset.id, Date.now());
    }).observe(document.querySelector('#history'), { childList: true });
  });
  await searchFor(sending, 'はつこい');
  sender.hold();
  const request = await sendFrom(sending, rows(sending, 'results').first(), 'DAM');
  const sentAt = Date.now();
  const { id } = await (await request.response()).json();
  await watching.waitForFunction((n) => window.seenAt.has(String(n)), id, wait);
  const seenAt = await watching.evaluate((n) => window.seenAt.get(String(n)), id);
  assert.ok(seenAt - sentAt <= 200, `the other phone showed the send ${seenAt - sentAt} ms after it was asked`);
  console.log(`      the other phone showed the send ${seenAt - sentAt} ms after it was asked`);
  // The state as it changes, too.
  sender.release();
  await watching.locator(`#history > li[data-id="${id}"]`, { hasText: '送信しました' }).waitFor(wait);
  await settled();
});

step('the last row stays above the status bar, and the bar leaves by itself', async () => {
  const page = await newPhone();
  const found = await searchFor(page, 'ほし');
  assert.ok(found.songs.length > 8 && found.songs.length < 50, 'ほし lists more than a screen, in one answer');
  const clear = async (list) => page.evaluate((id) => {
    const last = document.querySelector(`#${id} > li:last-child`).getBoundingClientRect();
    const bar = document.querySelector('#status').getBoundingClientRect();
    return last.bottom <= bar.top + 0.5 && last.bottom <= window.innerHeight;
  }, list);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  // Held, the send waits: the bar says so until it leaves.
  sender.hold();
  try {
    await sendFrom(page, rows(page, 'results').last(), Object.keys(found.songs.at(-1).numbers)[0]);
    await page.locator('#status').waitFor({ state: 'visible', ...wait });
    assert.ok(await clear('results'), 'the bar covers the last result');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await clear('results'), 'the bar covers the last result when scrolled to the end');
    await page.locator('#tab-history').tap();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await clear('history'), 'the bar covers the last entry of the history');
    await page.locator('#status').waitFor({ state: 'hidden', timeout: 8000 });
  } finally {
    sender.release();
  }
  await settled();
});

step("the sender's failures, in a guest's words", async () => {
  const page = await newPhone();
  await searchFor(page, 'はつこい');
  const cases = [
    { exit: 1, words: '送信できませんでした：赤外線の送信機が見つかりません' },
    { exit: 2, words: '送信できませんでした：この送信機はこの機種に対応していません' },
    { exit: 7, words: '送信できませんでした：送信機でエラーが起きました' },
    { runnable: false, words: '送信できませんでした：送信の仕組みが用意されていません' },
  ];
  try {
    for (const c of cases) {
      sender.exitWith(c.exit || 0);
      sender.runnable(c.runnable !== false);
      const { id } = await (await (await sendFrom(page, rows(page, 'results').first(), 'DAM')).response()).json();
      await statusSays(page, c.words);
      await page.locator('#tab-history').tap();
      await page.locator(`#history > li[data-id="${id}"]`, { hasText: c.words }).waitFor(wait);
      await page.locator('#tab-search').tap();
    }
  } finally {
    sender.exitWith(0);
    sender.runnable(true);
  }
});

step("a full queue: this phone's waiting songs, then the room's, in Japanese", async () => {
  const page = await newPhone();
  const phone = await page.evaluate(() => localStorage.getItem('tunedeck-phone'));
  const song = { machine: 'DAM', number: '5000', singer: '' };
  sender.hold();
  try {
    let refused;
    for (let i = 0; i < 10 && !refused; i++) {
      const r = await api('send', { method: 'POST', body: song, phone });
      if (r.status === 429) refused = r.body;
    }
    assert.equal(refused && refused.code, 'phone_queue_full');
    await searchFor(page, 'はつこい');
    await sendFrom(page, rows(page, 'results').first(), 'DAM');
    await statusSays(page, `この端末の曲がすでに${refused.waiting}曲待っています`);
    // Other phones fill the room's queue; a phone with nothing waiting is told.
    let full;
    for (let i = 0; i < 100 && !full; i++) {
      const r = await api('send', { method: 'POST', body: song, phone: 'other-phone-' + Math.floor(i / 3) });
      if (r.status === 429) full = r.body;
    }
    assert.equal(full && full.code, 'queue_full');
    const another = await newPhone();
    await searchFor(another, 'はつこい');
    await sendFrom(another, rows(another, 'results').first(), 'DAM');
    await statusSays(another, '送信待ちがいっぱいです');
  } finally {
    sender.release();
  }
  await settled();
});

step('answers the server gives rarely, each in Japanese', async () => {
  const cases = [
    { path: '/api/send', status: 400, body: { code: 'bad_number' }, act: 'send', words: '曲番号が正しくありません' },
    { path: '/api/send', status: 400, body: { code: 'unknown_song' }, act: 'send', words: 'その番号の曲はカタログにありません' },
    { path: '/api/send', status: 503, body: { code: 'too_many_connections' }, act: 'send', words: 'サーバーが混み合っています' },
    { path: '/api/favourites', status: 409, body: { code: 'favourites_full' }, act: 'star', words: 'お気に入りがいっぱいです（1人500曲まで）' },
    { path: '/api/favourites', status: 409, body: { code: 'singers_full' }, act: 'star', words: '歌う人の数がいっぱいです' },
    { path: '/api/search', status: 200, body: { songs: [{ title: 'はつ', artist: '', numbers: { DAM: '1' } }], total_at_least: 100000 }, act: 'search', words: '100,000件以上' },
  ];
  for (const c of cases) {
    const page = await newPhone(url, { singer: '次郎' });
    await searchFor(page, 'はつこい');
    await page.route('**' + c.path + '*', (route) => route.request().method() === 'GET' && c.act !== 'search'
      ? route.continue()
      : route.fulfill({ status: c.status, contentType: 'application/json', body: JSON.stringify({ error: 'English for programs', ...c.body }) }));
    if (c.act === 'send') await sendFrom(page, rows(page, 'results').first(), 'DAM');
    if (c.act === 'star') await rows(page, 'results').first().locator('.star').tap();
    if (c.act === 'search') await page.locator('#q').fill('はつ');
    const where = c.act === 'search' ? page.locator('#count', { hasText: c.words }) : page.locator('#status', { hasText: c.words });
    await where.waitFor(wait);
    assert.ok(!(await page.locator('body').innerText()).includes('English'), `${c.body.code}: the English text shows`);
  }
});

step('every control is at least 44 by 44 px', async () => {
  const page = await newPhone();
  await page.locator('#more').tap();
  await searchFor(page, 'こい');
  const views = { 'search and results': [] };
  views['search and results'] = await smallControls(page);
  await rows(page, 'results').first().locator('.system').first().tap();
  views.confirmation = await smallControls(page);
  await page.locator('#confirm-no').tap();
  await page.locator('#tab-history').tap();
  views.history = await smallControls(page);
  await page.locator('#tab-favourites').tap();
  views.favourites = await smallControls(page);
  await page.locator('#change-singer').tap();
  views.singer = await smallControls(page);
  await page.locator('#singer-no').tap();
  const owner = await newPhone(`${origin}/owner?key=${ownerKey}`);
  await owner.locator('#owner-status dd').first().waitFor(wait);
  views.owner = await smallControls(owner);
  for (const [view, small] of Object.entries(views)) assert.deepEqual(small, [], view);
});

step('the keyboard focus is visible on every control it reaches', async () => {
  const page = await newPhone();
  await searchFor(page, 'こい');
  const unseen = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    const shown = await page.evaluate(() => {
      const e = document.activeElement;
      if (e === document.body) return { ok: true }; // past the last control, before the first
      const style = getComputedStyle(e);
      return { what: `${e.tagName} #${e.id} "${e.textContent.trim()}"`, ok: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    });
    if (!shown.ok) unseen.push(shown.what);
  }
  assert.deepEqual(unseen, []);
});

step('axe-core finds no violation on any view', async () => {
  await apiOk('send', { method: 'POST', body: { machine: 'DAM', number: '5000', singer: '三郎' }, phone: 'axe-test-phone' });
  await settled();
  const page = await newPhone();
  await page.locator('#count').waitFor(wait);
  const found = {};
  found.search = await axeViolations(page);
  await searchFor(page, 'こい');
  found.results = await axeViolations(page);
  await rows(page, 'results').first().locator('.system').first().tap();
  await page.locator('#confirm').waitFor({ state: 'visible', ...wait });
  found.confirmation = await axeViolations(page);
  await page.locator('#confirm-no').tap();
  await page.locator('#tab-history').tap();
  await rows(page, 'history').first().waitFor(wait);
  found.history = await axeViolations(page);
  await page.locator('#tab-favourites').tap();
  found['favourites without a singer'] = await axeViolations(page);
  await apiOk('favourites', { method: 'PUT', body: { singer: '三郎', machine: 'DAM', number: '5000' }, phone: 'axe-test-phone' });
  const singing = await newPhone(url, { singer: '三郎' });
  await singing.locator('#tab-favourites').tap();
  await rows(singing, 'favourites').first().waitFor(wait);
  found.favourites = await axeViolations(singing);
  const owner = await newPhone(`${origin}/owner?key=${ownerKey}`);
  await owner.locator('#owner-status dd').first().waitFor(wait);
  found.owner = await axeViolations(owner);
  for (const [view, violations] of Object.entries(found)) assert.deepEqual(violations, [], view);
});

step("the owner's page: the room's status, and the catalogue read again now", async () => {
  const owner = await newPhone(`${origin}/owner?key=${ownerKey}`);
  const status = await apiOk('owner/status', { withKey: ownerKey });
  await owner.locator('#owner-status', { hasText: status.songs.toLocaleString('ja-JP') + '曲' }).waitFor(wait);
  for (const words of ['カタログを読み込んだ時刻', '今日の送信', '開いているページ'])
    assert.ok((await owner.locator('#owner-status').innerText()).includes(words), words);
  await owner.locator('#reload').tap();
  await statusSays(owner, 'カタログを読み直しています');
  await until('the catalogue to be read again', async () =>
    (await apiOk('owner/status', { withKey: ownerKey })).loaded_at !== status.loaded_at);
});

step("the owner's page: a waiting send cancelled, and the guest told so", async () => {
  const owner = await newPhone(`${origin}/owner?key=${ownerKey}`);
  const guest = await newPhone();
  sender.hold();
  let waitingId;
  try {
    await apiOk('send', { method: 'POST', body: { machine: 'DAM', number: '5000', singer: '' }, phone: 'owner-test-a' });
    waitingId = (await apiOk('send', { method: 'POST', body: { machine: 'DAM', number: '6000', singer: '' }, phone: 'owner-test-b' })).id;
    const row = owner.locator(`#waiting > li[data-id="${waitingId}"]`);
    await row.waitFor(wait);
    await row.getByRole('button', { name: '取り消す' }).tap();
    await row.waitFor({ state: 'detached', ...wait });
  } finally {
    sender.release();
  }
  await settled();
  assert.equal((await apiOk('history?limit=50')).find((e) => e.id === waitingId).state, 'cancelled');
  await guest.locator('#tab-history').tap();
  await guest.locator(`#history > li[data-id="${waitingId}"]`, { hasText: '取り消されました' }).waitFor(wait);
});

step("the owner's page: the history cleared before a day and all of it, a singer's favourites removed", async () => {
  const owner = await newPhone(`${origin}/owner?key=${ownerKey}`);
  const guest = await newPhone();
  await guest.locator('#tab-history').tap();
  // The history before a day long past: nothing goes; before tomorrow: all of it.
  const before = (await apiOk('history?limit=1000')).length;
  const confirmed = async (button) => {
    await owner.locator(button).tap();
    await owner.locator('#confirm').waitFor({ state: 'visible', ...wait });
    await owner.locator('#confirm-yes').tap();
  };
  await owner.locator('#clear-date').fill('2000-01-01');
  await confirmed('#clear-before');
  await statusSays(owner, 'より前の履歴を消しました');
  assert.equal((await apiOk('history?limit=1000')).length, before);
  const tomorrow = new Date(Date.now() + 86400000).toISOString().slice(0, 10);
  await owner.locator('#clear-date').fill(tomorrow);
  await confirmed('#clear-before');
  await until('the history to be cleared before tomorrow', async () => (await apiOk('history?limit=1000')).length === 0);
  await apiOk('send', { method: 'POST', body: { machine: 'DAM', number: '5000', singer: '' } });
  await settled();
  await confirmed('#clear-all');
  await until('the history to be cleared', async () => (await apiOk('history?limit=1000')).length === 0);
  await guest.locator('#history li.empty', { hasText: 'まだ送信した曲はありません' }).waitFor(wait);

  // A singer's favourites, all of them.
  await apiOk('favourites', { method: 'PUT', body: { singer: '太郎', machine: 'DAM', number: '5000' } });
  await owner.locator('#owner-singer').fill('太郎');
  await confirmed('#clear-favourites');
  await until("太郎's favourites to go", async () => (await apiOk('favourites?singer=' + enc('太郎'))).length === 0);

  // A guest's key opens no owner's page.
  const stranger = await newPhone(`${origin}/owner?key=${key}`);
  await stranger.locator('#denied', { hasText: 'オーナー' }).waitFor(wait);
});

step('a favicon and a web app manifest a phone can keep on its home screen', async () => {
  const page = await newPhone();
  const icon = await fetch(origin + '/favicon.ico');
  assert.equal(icon.status, 200);
  assert.equal(icon.headers.get('content-type'), 'image/x-icon');
  assert.deepEqual([...new Uint8Array(await icon.arrayBuffer()).slice(0, 4)], [0, 0, 1, 0]);
  const address = await page.locator('link[rel=manifest]').evaluate((l) => l.href);
  // Chromium's own reading of it: no errors.
  const cdp = await page.context().newCDPSession(page);
  const read = await cdp.send('Page.getAppManifest');
  assert.equal(read.url, address);
  assert.deepEqual(read.errors, []);
  const manifest = await (await fetch(address)).json();
  assert.equal(manifest.display, 'standalone');
  assert.ok(manifest.name.includes('tunedeck'));
  for (const { src, type } of manifest.icons) {
    const res = await fetch(new URL(src, address));
    assert.equal(res.status, 200, src);
    assert.equal(res.headers.get('content-type'), type, src);
  }
});

step('a catalogue changed on disk reaches an open search', async () => {
  const page = await newPhone();
  await searchFor(page, 'こい');
  const csv = readFileSync(folder + '/tunedeck.csv');
  const line = Buffer.from('"\x82\xb1\x82\xa2\x82\xb1\x82\xa2","\x83R\x83C\x83R\x83C","","","","","","",,9999,,,,,,,,,\r\n', 'latin1');
  writeFileSync(folder + '/tunedeck.csv.new', Buffer.concat([csv, line]));
  renameSync(folder + '/tunedeck.csv.new', folder + '/tunedeck.csv');
  await rows(page, 'results').filter({ hasText: 'こいこい' }).waitFor({ timeout: 15000 });
});

step('the server stopped and started: the notice comes and goes, the stream comes back', async () => {
  const page = await newPhone();
  await searchFor(page, 'こい');
  const systems = rows(page, 'results').locator('.system');
  await restartServer(async () => {
    await page.locator('#offline', { hasText: 'サーバーに接続できません' }).waitFor({ state: 'visible', ...wait });
    assert.ok(await systems.evaluateAll((all) => all.length > 0 && all.every((b) => b.disabled)), 'the send buttons are still usable');
  });
  await page.locator('#offline').waitFor({ state: 'hidden', timeout: 15000 });
  await statusSays(page, 'サーバーにつながりました');
  assert.ok(await systems.evaluateAll((all) => all.every((b) => !b.disabled)), 'the send buttons stay grey');
  await page.locator('#tab-history').tap();
  const { id } = await apiOk('send', { method: 'POST', body: { machine: 'DAM', number: '5000', singer: '' } });
  await page.locator(`#history > li[data-id="${id}"]`).waitFor(wait);
});

let failed = false;
// PAGE_TEST_ONLY=TEXT runs the steps whose names hold TEXT.
const only = process.env.PAGE_TEST_ONLY || '';
try {
  for (const { name, run } of steps.filter((s) => s.name.includes(only))) {
    try {
      await run();
      console.log('ok:   ' + name);
    } catch (e) {
      failed = true;
      console.error('FAIL: ' + name + ': ' + e.message);
    }
    for (const context of phones.splice(0)) await context.close();
  }
  if (pageErrors.length) {
    failed = true;
    console.error('FAIL: errors on the page: ' + pageErrors.join('; '));
  }
} finally {
  sender.release();
  await browser.close();
}
process.exit(failed ? 1 : 0);
