// libostravane_core.so: its entry points come from the interface's archive
// (core/cabi, linked whole); this file only gives the library a source.
