#pragma once
#include <Rml/Controls.h>
