# defines kelo_dev_link (STATIC, links kelo_app)
