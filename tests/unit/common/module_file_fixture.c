// A module for the module loader's tests: it says which build it is.
const char* ql_fixture_version(void) { return QL_FIXTURE_VERSION; }
