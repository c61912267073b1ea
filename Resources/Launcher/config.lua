-- The demo edition's configuration, run before launcher.lua: nothing to set.
_info("[MC] Demo edition")
