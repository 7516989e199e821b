// The binding kit every extension module of the package includes.
#pragma once

#include "convert.hpp"
#include "function.hpp"
#include "module.hpp"
