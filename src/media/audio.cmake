# Module audio: IMA ADPCM packets, system sound capture on the host, the viewer's player.
vh_module(audio GLOB audio_*.cpp LIBS vh_util vh_platform_audio_pulse vh_platform_thread_priority)
