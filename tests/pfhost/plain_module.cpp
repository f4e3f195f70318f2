// Defines one C-linkage function and carries no property list.
extern "C" int plainFunction() { return 7; }
