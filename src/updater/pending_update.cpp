#include "updater/pending_update.hpp"
