// Everything a host compiles against.
#pragma once

#include "DbFileClassFactory.h"
#include "DeletedRecord.h"
#include "IDbFileClass.h"
#include "IParseCallback.h"
