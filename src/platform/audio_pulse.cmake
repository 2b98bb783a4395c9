#System sound on PulseAudio : recording the default device's monitor, and playback.
vh_platform_facility(audio_pulse SOURCES audio_pulse.cpp PKGS libpulse)
