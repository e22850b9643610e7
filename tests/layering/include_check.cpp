// Compiled alone with one layer's include roots: a header of the layer or one
// below builds, a header of a layer above does not.
#include HEADER

int main() { return 0; }
