#pragma once

// Points up: the check must refuse it.
#include "gui/window.h"
