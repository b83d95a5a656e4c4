int main() { return 0; } // not written yet
