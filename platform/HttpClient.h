#pragma once
// The HTTP client: to be written.
