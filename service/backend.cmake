# defines kelo_service_backend (STATIC, links kelo_app)
