# Sourced by run and test: starts a private Xvfb with openbox on a free display number.
# Sets DISPLAY and XVFB_PID / OPENBOX_PID; the caller stops them by PID.
start_private_x() {
  local n
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  # In a session of their own: Ctrl+C in the terminal must reach Lumetta (which then saves
  # and closes) and not pull the X server away from under it.
  setsid Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  local i
  for i in $(seq 1 100); do
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then break; fi
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then echo "Xvfb could not start on :$n" >&2; return 1; fi
    sleep 0.1
  done
  export DISPLAY=":$n"
  setsid openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  # The window manager is ready once it owns the screen's selection.
  for i in $(seq 1 50); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
    sleep 0.1
  done
}

stop_private_x() {
  [ -n "${OPENBOX_PID:-}" ] && kill "$OPENBOX_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
