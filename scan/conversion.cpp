#include "scan/conversion.h"
