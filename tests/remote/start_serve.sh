# Sourced by the remote's scripts. start_serve SERVE DIR [ARG...]: tunedeck-serve
# in DIR on a free loopback port, with the ARGs; sets serve_pid and serve_url,
# the address it printed. One that prints none within 10 s is ended and the script fails,
# naming what it said on standard error.
start_serve() {
    (cd "$2" && exec "$1" --listen 127.0.0.1:0 "${@:3}" > serve.out 2> serve.err) &
    serve_pid=$!
    local i
    for ((i = 0; i < 200; i++)); do
        [ -s "$2/serve.out" ] && break
        sleep 0.05
    done
    serve_url=$(head -n 1 "$2/serve.out")
    if [ -z "$serve_url" ]; then
        kill -KILL "$serve_pid" 2> /dev/null
        echo "FAIL: the remote printed no address: $(cat "$2/serve.err")" >&2
        exit 1
    fi
}
