#include "renew/renewal.h"
