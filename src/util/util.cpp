// Shared building blocks; the library needs at least one object file.
