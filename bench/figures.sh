# What the benches share to reckon and print their figures; sourced, not
# run. goal sets failed=1 when a goal is not met, so a bench ends with
# `exit "$failed"`. of_runs and in_rounds read the lines of `timing --all`
# (round, command, wall, processor) from $timed_rounds, "$work/rounds"
# unless set.
failed=0
# goal NAME RATIO LIMIT: prints the ratio beside its goal and whether it is
# met; the names are padded to $goal_width, 34 unless set.
goal() {
  local verdict="met"
  awk -v r="$2" -v l="$3" 'BEGIN { exit !(r <= l) }' || { verdict="NOT MET"; failed=1; }
  printf '  %-*s %8s   goal <= %-6s %s\n' "${goal_width:-34}" "$1" "$2" "$3" "$verdict"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
# of_runs COMMAND FIELD: that field (3 wall, 4 processor) of each of its runs.
of_runs() { awk -v c="$1" -v f="$2" '$2 == c { print $f }' "${timed_rounds:-$work/rounds}"; }
# in_rounds A B FIELD: median over the rounds of A's figure over B's.
in_rounds() {
  awk -v a="$1" -v b="$2" -v f="$3" '$2 == a { x[$1] = $f } $2 == b { y[$1] = $f }
    END { for (r in x) printf "%.6f\n", x[r] / y[r] }' "${timed_rounds:-$work/rounds}" | median |
    awk '{ printf "%.4f", $1 }'
}
