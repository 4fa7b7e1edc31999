// A program built without a version record: reading its version gives "0".
int main() { return 0; }
