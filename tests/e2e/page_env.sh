# Sourced by the scripts that drive the program's views: a virtual display,
# a private session bus and a fresh home folder.
#
#   need_display_tools "<what>"   without xvfb-run, dbus-run-session,
#                                 WebKitWebDriver or python3: prints
#                                 "<what> skipped: ..." and exits 0
#   require_display_tools "<what>"
#                                 the same, for a run that cannot be skipped
#                                 (a benchmark, the screenshots): prints
#                                 "<what> needs ..." and exits 1
#   make_home [workspace]         $scratch (removed at exit) and $home in it;
#                                 with "workspace", the dashboard fixture is
#                                 the home's Documents/mervoline-crewvault
#   record_opened_urls            links given to the system land in a
#                                 stand-in browser that writes each address
#                                 to $scratch/opened-urls
#   on_display VAR=value... -- command...
#                                 runs the command with only PATH, the home's
#                                 XDG folders and the given variables, lines of
#                                 the session bus (and "[app]" log lines)
#                                 filtered out; returns the command's status
#   sanitizer_vars                the sanitizers' and GLib's debugging
#                                 variables that are set (ASAN_OPTIONS,
#                                 G_SLICE, ...), as VAR=value words, so a
#                                 sanitizer build's run keeps them

page_env_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")

missing_display_tool() {
  local tool
  for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool"
      return
    fi
  done
}

need_display_tools() {
  local tool
  tool=$(missing_display_tool)
  if [ -n "$tool" ]; then
    echo "$1 skipped: $tool is not installed"
    exit 0
  fi
}

require_display_tools() {
  local tool
  tool=$(missing_display_tool)
  if [ -n "$tool" ]; then
    echo "$1 needs $tool"
    exit 1
  fi
}

make_home() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  home=$scratch/home
  mkdir -p "$home/Documents" "$home/.config" "$home/.local/share"
  if [ "${1:-}" = workspace ]; then
    cp -r "$page_env_dir/../fixtures/dashboard-workspace" "$home/Documents/mervoline-crewvault"
  fi
}

record_opened_urls() {
  mkdir -p "$home/.local/share/applications" "$home/bin"
  cat >"$home/bin/record-url" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$scratch/opened-urls"
SCRIPT
  chmod +x "$home/bin/record-url"
  cat >"$home/.local/share/applications/record-url.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record URL
Exec=$home/bin/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
  cat >"$home/.config/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=record-url.desktop
x-scheme-handler/https=record-url.desktop
LIST
}

sanitizer_vars() {
  local name
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS G_SLICE G_DEBUG; do
    [ -n "${!name+set}" ] && printf '%s=%s\n' "$name" "${!name}"
  done
  return 0
}

on_display() {
  local vars=()
  mapfile -t vars < <(sanitizer_vars)
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  env -i PATH="${DISPLAY_PATH:-$PATH}" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 "${vars[@]}" \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$@" 2>&1 \
    | { grep -a -v '^dbus-daemon\|^\[app\]' || true; }
  return "${PIPESTATUS[0]}"
}
