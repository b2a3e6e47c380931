#include "media/process_manager.hpp"
