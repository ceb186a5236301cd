// Replaced as this subsystem grows.
