// The platform layer; the library needs at least one object file.
