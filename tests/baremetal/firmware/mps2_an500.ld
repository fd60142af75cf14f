/* Memory map of QEMU's mps2-an500 board (Cortex-M7), the same as the
 * Cortex-M3 board's: SSRAM1, where the core fetches its vector table, in the
 * 4 MiB at 0 holds code and read-only data; SSRAM2 and 3 in the 4 MiB at
 * 0x20000000 hold initialised data, bss, heap and stack. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

INCLUDE cortex_m_sections.ld
