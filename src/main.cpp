/*
 * Entry point: hands the whole program to the shell's run.
 */
#include "shell/startup.hpp"

int main() { vk::shell::run(); }
