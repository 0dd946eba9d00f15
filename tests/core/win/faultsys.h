#pragma once

// What only one system can do to a disk for the fault tests: nothing the Windows tests use.
