// A build without umockdev: the testbed is never available, so the tests skip.
#include "udevtestbed.h"

struct UdevTestbed::Bed
{ };

bool UdevTestbed::available(std::string *whyNot)
{
    *whyNot = "this build has no umockdev (Debian: libumockdev-dev, umockdev)";
    return false;
}

UdevTestbed::UdevTestbed() = default;
UdevTestbed::~UdevTestbed() = default;

std::string UdevTestbed::addUsbDevice(const std::string &, const std::string &, const std::string &,
                                      const std::string &)
{
    return {};
}

void UdevTestbed::sendEvent(const std::string &, const std::string &) { }
