#pragma once

// Every setting the service, its uploader and norvakctl read.
#include "settings/product_settings.h"
#include "settings/service_settings.h"
#include "settings/upload_transfer_settings.h"
