// The program's entry point: arguments, the platform, the screen and the run.
int main() { return 0; }
