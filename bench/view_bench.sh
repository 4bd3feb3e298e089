# Sourced by the benchmarks that time the program's own views
# (dashboard_views_bench.sh, knowledge_review_bench.sh, editor_bench.sh):
#
#   run_view_bench <script.py> <mervoline executable>
#
# runs bench/<script.py> with the program and a scratch folder on a virtual
# display with a private session bus and a fresh home folder whose workspace
# is the dashboard fixture workspace (tests/e2e/page_env.sh); the script's
# status is the benchmark's.

view_bench_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
. "$view_bench_dir/../tests/e2e/page_env.sh"

run_view_bench() {
  local script=$1 program
  program=$(realpath "$2")
  need_display_tools "$script"
  make_home workspace
  on_display -- python3 "$view_bench_dir/$script" "$program" "$scratch"
}
