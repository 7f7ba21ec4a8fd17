# ctest's output, one line of at most 80 columns a test: "  12/267 NAME .... Passed 1.2 s",
# a name too long cut in the middle. The "Start" lines go; everything else
# (a failing test's output, the summary) passes as it is. A line "@@tick"
# (ctest.sh sends one every 10 s) names the tests still running when no
# test has ended since the tick before.
function fit(name, room) {
    if (length(name) <= room) return name
    half = int((room - 3) / 2)
    return substr(name, 1, room - 3 - half) "..." substr(name, length(name) - half + 1)
}
/^ *Start +[0-9]+: / {
    name = $0
    sub(/^ *Start +[0-9]+: /, "", name)
    started[name] = ticks
    order[++begun] = name
    next
}
/^@@tick$/ {
    ticks++
    said = ""
    for (i = 1; i <= begun; i++) {
        name = order[i]
        if (!(name in started)) continue
        since = (ticks - started[name]) * 10
        said = said (said == "" ? "" : ", ") fit(name, 30) " (" since "+ s)"
    }
    said = "still running: " said
    if (length(said) > 80) said = substr(said, 1, 77) "..."
    if (!ended && begun) print said
    ended = 0
    fflush()
    next
}
/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    count = $1
    rest = $0
    sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", rest)
    seconds = ""
    if (match(rest, / +[0-9.]+ sec$/)) {
        seconds = substr(rest, RSTART, RLENGTH)
        rest = substr(rest, 1, RSTART - 1)
        sub(/^ +/, "", seconds)
        sub(/ sec$/, "", seconds)
        seconds = sprintf("%.1f s", seconds)
    }
    name = rest
    sub(/ .*/, "", name)
    delete started[name]
    ended = 1
    status = substr(rest, length(name) + 1)
    sub(/^[ .]*/, "", status)
    sub(/^\*+/, "", status)
    if (status != "Passed") status = "***" status
    room = 80 - 8 - 1 - 1 - length(status) - 1 - length(seconds)
    name = fit(name, room - 2)
    dots = " "
    while (length(name) + length(dots) < room) dots = dots "."
    printf "%8s %s%s %s %s\n", count, name, dots, status, seconds
    fflush()
    next
}
{ print; fflush() }
