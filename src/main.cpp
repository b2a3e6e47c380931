#include "app/startup.hpp"

int main() { vk::app::run(); }
