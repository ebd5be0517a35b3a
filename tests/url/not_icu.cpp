// A shared library that is not ICU: the URL tests put it where the parser
// looks for libicuuc, to see how a library without ICU's functions is handled.
extern "C" int vonu_not_icu() { return 1; }
