/*
 * Holds an empty class as the target of an include.
 */
#pragma once

class Window
{ };
