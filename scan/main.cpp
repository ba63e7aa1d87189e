// Entry point of kestrel9-scan.
int main() { return 0; }
