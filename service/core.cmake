# defines kelo_service_core (STATIC)
