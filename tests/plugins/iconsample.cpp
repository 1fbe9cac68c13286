// An executable for the icon replacement tests to change.
int main()
{
    return 0;
}
