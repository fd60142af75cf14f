/* Memory map of QEMU's microbit board (nRF51822, Cortex-M0): 256 KiB of
 * flash at 0, which holds the code and the image mounted in place, and
 * 16 KiB of RAM at 0x20000000 for data, bss, heap and a 2 KiB stack. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

__stack_size__ = 2K;
INCLUDE cortex_m_sections.ld
