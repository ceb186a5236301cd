// An empty unit: the owner of a precompiled header that other targets reuse.
