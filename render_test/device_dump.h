// Device information dump printed with the info option.
#pragma once

void dump_device_information();
