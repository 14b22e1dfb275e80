// qxunzip.cpp - list, test and extract ZIP archives with the engine.
int main() { return 2; }
