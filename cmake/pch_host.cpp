// Compiles the shared precompiled header; the targets that reuse it carry the code.
int main()
{
    return 0;
}
