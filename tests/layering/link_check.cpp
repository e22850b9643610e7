// Linked with every object of one layer's library and the layers below it:
// the link fails when the layer leaves a symbol for a layer above to define.
int main() { return 0; }
