#pragma once

class Window
{
};
