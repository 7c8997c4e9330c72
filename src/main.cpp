/*
 * Hands control to nimbrel::run and returns 0 when it comes back.
 */
#include "app/run.h"

int main() { nimbrel::run(); }
