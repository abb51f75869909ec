// Entry point of the worker; placeholder until the watch loop exists.
int main() { return 0; }
