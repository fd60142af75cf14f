/* Memory map of QEMU's mps2-an385 board (Cortex-M3): code and read-only data
 * in the 4 MiB at 0, initialised data, bss, heap and stack in the 4 MiB at
 * 0x20000000. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

INCLUDE cortex_m_sections.ld
