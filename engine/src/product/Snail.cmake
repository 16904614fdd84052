# Sources: target_sources(engine_product PRIVATE ...); tests: quillomer_add_test(...).
