#include "gui/installbutton.h"

// The class adds only its own meta-object; this file gives moc's output a home.
