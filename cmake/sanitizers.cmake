# Sanitizer builds of the GoogleTest suites (filled in below).
