# Sourced by the project's scripts: one way to answer -h/--help and a wrong
# command line. A script's usage is its opening comment (the lines after
# "#!", up to the first line that is not a comment).
#   usage_help "$0" "$@"     -h or --help as the first argument: the usage on stdout, exit 0
#   usage_error "$0" TEXT    TEXT and the usage on stderr, exit 2
usage_text() { awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$1"; }
usage_help() {
  case "${2:-}" in
  -h | --help) usage_text "$1"; exit 0 ;;
  esac
}
usage_error() {
  echo "$(basename "$1"): $2" >&2
  usage_text "$1" >&2
  exit 2
}
