#pragma once

#include "serialport.h"

#include <QString>

// A device for faults a pseudo-terminal cannot make: the port map value "fake:nowrite" opens a
// device that accepts nothing. Registered while an instance lives.
class FakeDeviceScheme
{
public:
    FakeDeviceScheme();
    ~FakeDeviceScheme();
};
