# ctest's output, one line of at most 80 columns a test: "  12/267 NAME .... Passed 1.2 s",
# a name too long cut in the middle. The "Start" lines go; everything else
# (a failing test's output, the summary) passes as it is.
function fit(name, room) {
    if (length(name) <= room) return name
    half = int((room - 3) / 2)
    return substr(name, 1, room - 3 - half) "..." substr(name, length(name) - half + 1)
}
/^ *Start +[0-9]+: / { next }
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
