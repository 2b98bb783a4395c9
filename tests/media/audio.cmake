# Tests of module audio: ADPCM packets, the capture and player rules on a simulated
# clock, and capture and playback through private PulseAudio null-sink daemons.
vh_tests(audio GLOB audio_*.cpp LIBS vh_audio)
