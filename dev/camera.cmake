# defines kelo_dev_camera (STATIC, links kelo_app)
