#!/usr/bin/env python3
"""Clicks the left mouse button at a point of the X display, through the
XTEST extension (libXtst), for display tests that have no window manager
or driver to click with.

    xclick.py <x> <y>
"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
for name in ('XFlush', 'XSync', 'XCloseDisplay'):
    getattr(x11, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name == 'XSync' else [])
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit('no X display')
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
x11.XSync(display, 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 50)
xtst.XTestFakeButtonEvent(display, 1, 0, 50)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
