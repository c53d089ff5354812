// Program entry: hands over to the loader's entry function.
int LoaderMain(int argc, char** argv);

int main(int argc, char** argv) { return LoaderMain(argc, argv); }
